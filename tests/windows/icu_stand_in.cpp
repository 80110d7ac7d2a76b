// An icu.dll for the tests under Wine, which has none: every case function refuses, so the
// program keeps a text beyond ASCII as it is, as it does where ICU refuses the text; the host
// mapping refuses too, so a host beyond ASCII is not read, as where ICU is missing.
#include <icu.h>

extern "C" {

UCaseMap* ucasemap_open(const char*, uint32_t, UErrorCode* status) {
    *status = U_UNSUPPORTED_ERROR;
    return nullptr;
}

void ucasemap_close(UCaseMap*) {}

int32_t ucasemap_utf8ToLower(const UCaseMap*, char*, int32_t, const char*, int32_t,
                             UErrorCode* status) {
    *status = U_UNSUPPORTED_ERROR;
    return 0;
}

int32_t ucasemap_utf8ToUpper(const UCaseMap*, char*, int32_t, const char*, int32_t,
                             UErrorCode* status) {
    *status = U_UNSUPPORTED_ERROR;
    return 0;
}

UIDNA* uidna_openUTS46(uint32_t, UErrorCode* status) {
    *status = U_UNSUPPORTED_ERROR;
    return nullptr;
}

void uidna_close(UIDNA*) {}

int32_t uidna_nameToASCII_UTF8(const UIDNA*, const char*, int32_t, char*, int32_t, UIDNAInfo*,
                               UErrorCode* status) {
    *status = U_UNSUPPORTED_ERROR;
    return 0;
}

} // extern "C"
