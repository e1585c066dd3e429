#include "media/media_helper.h"

#include <QList>

#include "media/media_probe.h"

bool MediaHelper::past_deadline() const
{
    return deadline_ms >= 0 && since_complete.elapsed() > deadline_ms;
}

bool MediaHelper::take_line(QByteArray &line)
{
    const int end = said.indexOf('\n');
    if (end < 0) return false;
    line = said.left(end);
    said.remove(0, end + 1);
    return true;
}

bool read_facts_line(const QByteArray &line, MediaFacts &facts)
{
    const QList<QByteArray> words = line.split(' ');
    if (words.size() < 6 || words[0] != "facts") return false;
    MediaFacts f;
    bool ok = true;
    const auto number = [&ok](const QByteArray &word) {
        bool good = false;
        const double v = word.toDouble(&good);
        ok = ok && good;
        return v;
    };
    f.readable = number(words[1]) != 0;
    f.mpegts = number(words[2]) != 0;
    f.seconds = number(words[3]);
    f.discontinuities = int(number(words[4]));
    const int gaps = int(number(words[5]));
    if (!ok || gaps < 0 || words.size() != 6 + 2 * gaps) return false;
    for (int i = 0; i < gaps; ++i)
        f.gaps.push_back({number(words[6 + 2 * i]), number(words[7 + 2 * i])});
    if (!ok) return false;
    facts = f;
    return true;
}
