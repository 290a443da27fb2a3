#pragma once

#include <QString>
#include <exception>
#include <string>

// The runtime's base failure: every failure the platform raises on purpose is one of these,
// so that callers can tell "ours" (with a message for the user) from anything else.
class Exception : public std::exception
{
public:
    explicit Exception(QString message) : Message(std::move(message)), utf8(Message.toStdString())
    {}

    [[nodiscard]] const char* what() const noexcept override { return utf8.c_str(); }

    QString Message;

private:
    std::string utf8;
};

// Raised when text cannot be converted to a number.
class EConvertError : public Exception
{
public:
    using Exception::Exception;
};

// Raised when a path or a file operation fails.
class EInOutError : public Exception
{
public:
    using Exception::Exception;
};
