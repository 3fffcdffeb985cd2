#pragma once

#include <QString>

// The operating system's locale as language and territory joined by an
// underscore ("de_DE"; "C" for the C locale).
QString systemLocaleName();

// The locale chosen in the product's settings, trimmed; empty when none is
// chosen (no entry, an empty one, or the mark "?").
QString preferredLocale();
