#include "objects/pin_store_key.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <cerrno>

#include "card/pin_block.h"
#include "platform/registry.h"
#include "support/crypto_context.h"
#include "support/trace.h"

const char* const PIN_STORE_SECRET_NAME = "pin-store.key";

namespace {

// Separates these keys from anything else that might ever be derived from the secret.
const char KEY_LABEL[] = "Tesmar Client PIN store keys v1";

std::string folderOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// Reads the secret; false when the file is missing or not a regular file of the right size.
bool readSecret(const std::string& path, std::vector<uint8_t>* secret) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat info {};
    bool ok = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) &&
              info.st_size == static_cast<off_t>(PIN_STORE_SECRET_SIZE);
    if (ok) {
        secret->assign(PIN_STORE_SECRET_SIZE, 0);
        size_t done = 0;
        while (ok && done < secret->size()) {
            const ssize_t got = ::read(fd, secret->data() + done, secret->size() - done);
            if (got < 0 && errno == EINTR) continue;
            ok = got > 0;
            if (ok) done += static_cast<size_t>(got);
        }
        if (!ok) {
            wipeBytes(*secret);
            secret->clear();
        }
    }
    ::close(fd);
    return ok;
}

// Makes the folder and any missing parent, each 0700 (as the registry makes the hive's).
bool makeFolders(const std::string& folder) {
    for (size_t at = folder.find('/', 1); ; at = folder.find('/', at + 1)) {
        const std::string part = at == std::string::npos ? folder : folder.substr(0, at);
        if (::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) return false;
        if (at == std::string::npos) return true;
    }
}

bool writeAll(int fd, const uint8_t* bytes, size_t count) {
    size_t done = 0;
    while (done < count) {
        const ssize_t put = ::write(fd, bytes + done, count - done);
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) return false;
        done += static_cast<size_t>(put);
    }
    return true;
}

// Creates the secret: written to a private temporary file first and then linked under
// its name, so that a concurrent reader never sees a partial file and a secret made by
// another process in the meantime wins.
bool createSecret(const std::string& path) {
    const std::string folder = folderOf(path);
    if (!makeFolders(folder)) {
        logTextf(0, 0, "PIN store: folder for the key file could not be created (errno %d).\n", errno);
        return false;
    }
    std::vector<uint8_t> secret(PIN_STORE_SECRET_SIZE);
    WipeOnExit wipe(secret);
    if (RAND_bytes_ex(moduleCryptoContext(), secret.data(), secret.size(), 0) != 1) {
        logText("PIN store: no random bytes for the key file.\n", 0, 0);
        return false;
    }
    std::string temporary = path + ".XXXXXX";
    const int fd = ::mkstemp(temporary.data());
    if (fd < 0) {
        logTextf(0, 0, "PIN store: key file could not be created (errno %d).\n", errno);
        return false;
    }
    bool ok = ::fchmod(fd, 0600) == 0 && writeAll(fd, secret.data(), secret.size()) && ::fsync(fd) == 0;
    ::close(fd);
    if (ok && ::link(temporary.c_str(), path.c_str()) != 0 && errno != EEXIST) ok = false;
    ::unlink(temporary.c_str());
    if (!ok) logTextf(0, 0, "PIN store: key file could not be written (errno %d).\n", errno);
    return ok;
}

void setOddParity(uint8_t* key, size_t count) {
    for (size_t i = 0; i < count; ++i) {
        uint8_t b = key[i] & 0xFE;
        const int ones = __builtin_popcount(b);
        key[i] = static_cast<uint8_t>(b | ((ones % 2 == 0) ? 1 : 0));
    }
}

}  // namespace

std::string pinStoreSecretPath() {
    const std::string hive = platform::regHivePath(platform::RegHive::CurrentUser);
    if (hive.empty()) return std::string();
    return folderOf(hive) + "/" + PIN_STORE_SECRET_NAME;
}

bool pinStoreKeys(bool create, std::vector<uint8_t>* keys) {
    keys->clear();
    const std::string path = pinStoreSecretPath();
    if (path.empty()) return false;
    std::vector<uint8_t> secret;
    WipeOnExit wipeSecret(secret);
    if (!readSecret(path, &secret)) {
        if (!create) {
            logText("PIN store: no key file.\n", 4, 0);
            return false;
        }
        if (!createSecret(path) || !readSecret(path, &secret)) return false;
    }
    // SHA-256 over label and secret; K1 and K2 are its first 16 bytes.
    std::vector<uint8_t> material;
    WipeOnExit wipeMaterial(material);
    material.reserve(sizeof(KEY_LABEL) + secret.size());
    material.insert(material.end(), KEY_LABEL, KEY_LABEL + sizeof(KEY_LABEL) - 1);
    material.insert(material.end(), secret.begin(), secret.end());
    std::vector<uint8_t> digest;
    WipeOnExit wipeDigest(digest);
    if (!moduleDigest("SHA256", material.data(), material.size(), &digest) || digest.size() < 16) return false;
    keys->assign(digest.begin(), digest.begin() + 16);
    setOddParity(keys->data(), keys->size());
    return true;
}
