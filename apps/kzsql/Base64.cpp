/*
 * Hands the view straight to win::EncodeBase64; kzsql.cpp calls it for --blob=base64.
 */
#include "apps/kzsql/Base64.h"

#include "platform/win/Crypto.h"

std::string Base64(std::string_view bytes) { return win::EncodeBase64(bytes); }
