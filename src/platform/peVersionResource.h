#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

// Reads the version resource of a PE file (an .exe or .dll). Every offset
// and length in the file is checked against the data actually present, so
// a truncated or hostile file yields nothing instead of a bad read.
namespace PeVersionResource {

// The version information block (VS_VERSIONINFO) of the file; empty when
// the file is no PE file, has no version resource, or is malformed.
QByteArray read(const QString& path);
QByteArray readFromBytes(const QByteArray& file);

// The value of a sub-block such as "\VarFileInfo\Translation" or
// "\StringFileInfo\040904b0\ProductVersion" (keys compared without regard
// to case); nothing when the block has no such entry. Text values are
// UTF-16 code units including the terminating zero when the file has one.
std::optional<QByteArray> queryValue(const QByteArray& block, const QString& subBlock);

} // namespace PeVersionResource
