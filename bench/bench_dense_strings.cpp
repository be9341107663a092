// Memory of a load on hostile string density: a section made of "AAAA\x01"
// repeated (a string every 5 bytes), once alone and once with further section
// headers pointing at the same raw data. Each load runs in a forked child so
// its peak resident size (VmHWM) is its own.
#include <sys/wait.h>
#include <unistd.h>

#include <QByteArray>
#include <QFile>
#include <QTemporaryDir>
#include <cstdio>
#include <cstring>
#include <string>

#include "model/pe_parser.h"
#include "tests/support/pe_builder.h"

namespace {

long status_kb(const char* key) {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly)) return -1;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith(key)) return line.mid(qsizetype(std::strlen(key))).trimmed().split(' ').first().toLong();
    }
    return -1;
}

void measure(const char* label, const QString& path, qint64 file_size) {
    const pid_t child = fork();
    if (child == 0) {
        // A forked child inherits the parent's peak; start its own count.
        QFile clear(QStringLiteral("/proc/self/clear_refs"));
        if (clear.open(QIODevice::WriteOnly)) clear.write("5");
        clear.close();
        long strings = -1;
        try {
            lumen::PEParser parser(path);
            strings = long(parser.strings().size());
        } catch (const std::exception& e) {
            std::printf("%-34s load failed: %s\n", label, e.what());
            std::fflush(stdout);
            _exit(0);
        }
        const double peak_mb = double(status_kb("VmHWM:")) / 1024.0;
        std::printf("%-34s file %.1f MB, %ld strings kept, peak RSS %.1f MB = %.1f x file size\n", label,
                    double(file_size) / 1048576.0, strings, peak_mb, peak_mb * 1048576.0 / double(file_size));
        std::fflush(stdout);
        _exit(0);
    }
    int status = 0;
    waitpid(child, &status, 0);
}

// Writes the hostile image; its buffers are gone before any child is forked,
// so the children's peaks hold only their own load.
QString write_image(const QTemporaryDir& dir, int megabytes, int sections) {
    QByteArray dense;
    const int runs = (megabytes << 20) / 5;
    dense.reserve(qsizetype(runs) * 5);
    for (int i = 0; i < runs; ++i) dense.append("AAAA\x01", 5);
    lumen::testing::PEBuilder builder;
    builder.add_section(".dense", dense, 0x40000040);
    const uint32_t raw = lumen::testing::PEBuilder(builder).layout().section_raw_offsets.first();
    for (int extra = 1; extra < sections; ++extra) {
        builder.add_section(lumen::testing::BuilderSection{".alias", QByteArray(16, 'x'), 0x40000040, {}, raw,
                                                           uint32_t(dense.size())});
    }
    const QString path = dir.filePath(QStringLiteral("dense%1_%2.exe").arg(megabytes).arg(sections));
    return builder.write(path) ? path : QString();
}

}  // namespace

int main() {
    QTemporaryDir dir;
    for (int megabytes : {20, 100}) {
        for (int sections : {1, 4}) {
            const QString path = write_image(dir, megabytes, sections);
            if (path.isEmpty()) return 1;
            const std::string label = std::to_string(sections) + " section header(s) on the data";
            measure(label.c_str(), path, QFile(path).size());
        }
    }
    return 0;
}
