// Base64 (RFC 4648, with padding, no line breaks) by the system's own
// encoder (platform/win/Crypto.h).
#pragma once

#include <string>
#include <string_view>

std::string Base64(std::string_view bytes);
