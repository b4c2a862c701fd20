// The certificate cache scan: the DER certificate files of the folder InstallDir +
// "Cache" become objects of a token. Roots are labelled "... Root nn" and get an NSS
// trust record each, CAs are labelled "... CA nn", other certificates are left out.
#pragma once

#include <cstdint>

class PKCS11Token;

// How many roots and CAs a token took from the cache; the label numbers go on from
// these counts.
struct CacheScanCounters {
    uint32_t roots = 0;
    uint32_t cas = 0;
};

// Adds the roots (each followed by its trust record) and the CAs of the cache folder to
// `token`, in the order the file system lists them; gives the number of certificates
// added. Without the machine value InstallDir, or without the folder, it adds nothing.
int searchCache(PKCS11Token& token, CacheScanCounters& counters);
