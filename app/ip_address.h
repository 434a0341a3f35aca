#pragma once

#include <QString>

// Four parts separated by ".", each a decimal whole number 0..255 (leading zeros allowed).
bool IpAddressTextValid(const QString& text);
