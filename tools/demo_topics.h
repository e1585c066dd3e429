#pragma once

#include <QMap>
#include <QString>
#include <QStringList>
#include <QVector>

// What the demo course teaches: per subject tag, topic lists by the first grade they serve.
struct DemoSubject {
    QString tag;
    QStringList headings;                // none: one unheaded list; two: two editions
    QMap<int, QStringList> topics;       // first grade of a band -> that band's topics
    bool (*offered)(int grade, int week);  // week 0 stands for a review page
};

// In page order, as the site lists its subject tabs.
const QVector<DemoSubject> &demo_subjects();

// The topics a grade learns in a subject: the band whose first grade is the nearest below.
QStringList demo_topics(const DemoSubject &subject, int grade);
