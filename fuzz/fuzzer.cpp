// One libFuzzer program per entry point; ORVEL_FUZZ_ENTRY names it.

#include "fuzz/entries.h"

#include <QCoreApplication>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    // Going on without the temporary folder would let configuration() delete files in the user's
    // real one.
    if (!orvel::fuzz::prepare())
        std::abort();
    orvel::fuzz::silenceMessages();
    // Static, because the application object must outlive this call and serve every input.
    static QCoreApplication application(*argc, *argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    // Wraps the fuzzer's buffer without copying, so the bytes are valid only during this call.
    const QByteArray bytes = QByteArray::fromRawData(reinterpret_cast<const char *>(data),
                                                     qsizetype(size));
    const QString problem = orvel::fuzz::ORVEL_FUZZ_ENTRY(bytes);
    if (!problem.isEmpty()) {
        std::fprintf(stderr, "%s\n", qPrintable(problem));
        std::abort();
    }
    return 0;
}
