#pragma once

#include <QByteArray>
#include <QList>
#include <vector>

// The strings a child starts with, from the forms CreateProcessW takes them in. Behind
// WinProcess.h; the converter does not use it.

namespace process_internal {

// The strings of a Windows environment block, which ends in an empty string: UTF-16 when
// `unicode`, else UTF-8.
QList<QByteArray> EnvironmentFromBlock(const void* block, bool unicode);

// A NULL-terminated array of pointers into `strings`, as exec wants its arguments and its
// environment; `strings` must outlive it.
std::vector<char*> PointersTo(QList<QByteArray>& strings);

} // namespace process_internal
