#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringView>

// Paths are strings here, but Linux names files with bytes that need not be UTF-8: an archive
// from an old Chinese Windows disk or a Latin-1 system is named in Big5 or Latin-1. These two
// map one onto the other without loss, the way Python's "surrogateescape" does, so that every
// name comes back as the bytes it was read from and two names that differ in bytes stay two
// different strings.

// Valid UTF-8 decodes as usual. Every other byte becomes the lone surrogate U+DC80 + (byte -
// 0x80), one for each byte: truncated sequences, overlong forms, encoded surrogates (ED A0..BF),
// code points past U+10FFFF and stray continuation bytes alike. The result shows as well as the
// toolkit can draw it and is still exact.
QString DecodeNativeName(QByteArrayView native);

// The bytes a string from DecodeNativeName was made of; paths joined from such strings with
// '/' (or any ASCII) give the joined bytes. A string no bytes decode to (one holding NUL, a
// surrogate that is neither paired nor a byte's escape, or escapes that together are valid
// UTF-8 and so would stand for a name that decodes differently) gives an empty result: it can
// name no file, and every call on it fails as for a missing one.
QByteArray EncodeNativeName(QStringView name);
