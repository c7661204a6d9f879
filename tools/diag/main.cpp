// scrivo-diag VERB [ARGS...]: support tools that run the program's own code paths.
#include <cstring>
#include <iostream>

// Adding a verb: a file VERB.cpp defining `int VERBVerb(int argc, char** argv)` in namespace
// ovik::pcsign::diag (argv holds the arguments after the verb), and one line here.
#define SCRIVO_DIAG_VERBS(X)                                                                \
    X(redact, "read a JSON body on standard input, print it with personal data redacted")   \
    X(cert, "FILE.der: print every field of a certificate as the program parses it")        \
    X(versions, "FILE PROGRAM_VERSION OS_VERSION: the update status a versions file gives") \
    X(check, "ok / problem for each part the program needs: cards, service, pipes, folders")

namespace ovik::pcsign::diag {

#define SCRIVO_DIAG_DECLARE(name, summary) int name##Verb(int argc, char** argv);
SCRIVO_DIAG_VERBS(SCRIVO_DIAG_DECLARE)
#undef SCRIVO_DIAG_DECLARE

namespace {

struct Verb {
    const char* name;
    int (*run)(int argc, char** argv);
    const char* summary;
};

constexpr Verb kVerbs[] = {
#define SCRIVO_DIAG_ENTRY(name, summary) {#name, &name##Verb, summary},
    SCRIVO_DIAG_VERBS(SCRIVO_DIAG_ENTRY)
#undef SCRIVO_DIAG_ENTRY
};

int usage(std::ostream& out, int status) {
    out << "usage: scrivo-diag VERB [ARGS...]\n\nverbs:\n";
    for (const Verb& v : kVerbs) {
        out << "  " << v.name << "  " << v.summary << "\n";
    }
    return status;
}

}  // namespace
}  // namespace ovik::pcsign::diag

int main(int argc, char** argv) {
    using namespace ovik::pcsign::diag;
    if (argc < 2) {
        return usage(std::cerr, 2);
    }
    if (!std::strcmp(argv[1], "help") || !std::strcmp(argv[1], "--help") ||
        !std::strcmp(argv[1], "-h")) {
        return usage(std::cout, 0);
    }
    for (const Verb& v : kVerbs) {
        if (!std::strcmp(argv[1], v.name)) {
            try {
                return v.run(argc - 2, argv + 2);
            } catch (const std::exception& e) {
                std::cerr << "scrivo-diag " << v.name << ": " << e.what() << "\n";
                return 1;
            }
        }
    }
    std::cerr << "scrivo-diag: unknown verb '" << argv[1] << "'\n";
    return usage(std::cerr, 2);
}
