/*
 * Makes byte arrays from a seeded QRandomGenerator, so that equal size and seed give equal bytes;
 * reordering the draws would change the output.
 */
#include "tests/support/payloads.h"

#include <QList>
#include <QRandomGenerator>

namespace lumen::testing {

QByteArray module_like_payload(qsizetype size, quint32 seed) {
    QRandomGenerator random(seed);
    QList<QByteArray> words;
    for (int i = 0; i < 512; ++i) {
        QByteArray word;
        const int length = 3 + random.bounded(10);
        for (int c = 0; c < length; ++c) word += char('a' + random.bounded(26));
        words.append(word);
    }
    QByteArray out;
    // The loop starts a piece only below `size` and the longest piece is 48 bytes, so 64 spare
    // bytes avoid a reallocation.
    out.reserve(size + 64);
    while (out.size() < size) {
        if (random.bounded(40) == 0) {
            for (int i = 0; i < 48; ++i) out += char(random.bounded(256));
        } else {
            out += words[random.bounded(int(words.size()))];
            out += random.bounded(3) == 0 ? QByteArray::number(random.bounded(100000)) : QByteArray(" ");
        }
    }
    out.truncate(size);
    return out;
}

QByteArray random_payload(qsizetype size, quint32 seed) {
    QByteArray out(size, Qt::Uninitialized);
    QRandomGenerator random(seed);
    // Whole 32-bit words first, the rest bytewise: of 10 bytes, 8 come from here and 2 from the
    // loop.
    random.fillRange(reinterpret_cast<quint32*>(out.data()), size / 4);
    for (qsizetype i = size / 4 * 4; i < size; ++i) out[i] = char(random.bounded(256));
    return out;
}

}  // namespace lumen::testing
