// Dumps a file's bytes to standard output with u_dump_bytes: dump_file KIND FILE.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <vector>

#include "qx/utils.h"

int main(int argc, char **argv)
{
    // Exit code 2 means wrong arguments; 1 means the file could not be opened.
    if (argc != 3) {
        std::fprintf(stderr, "usage: dump_file KIND FILE\n");
        return 2;
    }
    std::ifstream in(argv[2], std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "dump_file: cannot read %s\n", argv[2]);
        return 1;
    }
    // Binary mode keeps the bytes untranslated; the extra parentheses keep this a vector
    // declaration.
    std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // atoi turns a non-numeric KIND into 0.
    u_dump_bytes(stdout, bytes.data(), static_cast<int>(bytes.size()), std::atoi(argv[1]));
    return 0;
}
