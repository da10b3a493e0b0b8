// orvsign FILE KEY.pem CERT.pem: appends the code signature the launcher checks before an update.
#include <cstdio>
#include <string>

#include "runtime/services/signature.h"

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: orvsign FILE KEY.pem CERT.pem\n");
        return 2;
    }
    std::string err;
    if (!rt::sign_file(rt::gbk(argv[1]), argv[2], argv[3], &err)) {
        std::fprintf(stderr, "orvsign: %s: %s\n", argv[1], err.c_str());
        return 1;
    }
    return 0;
}
