#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QVector>

#include <memory>

struct GumboInternalNode;
struct GumboInternalOutput;

namespace site {

// A handle to one element of a parsed page; valid while its HtmlDocument lives.
class Element {
public:
    Element() = default;
    explicit Element(GumboInternalNode *n) : node(n) {}

    bool is_null() const { return node == nullptr; }
    QString tag() const;                      // lower-case tag name
    QString attr(const QString &name, bool *present = nullptr) const;
    QStringList class_names() const;          // in attribute order
    QString text() const;                     // all descendant text joined, untrimmed

    // Descendants matching a selector of the forms "tag", ".class", "tag.class"
    // and the descendant combinator ("a .b li"), in document order, each once.
    QVector<Element> select(const QString &selector) const;
    // First descendant element with the given tag name, or a null Element.
    Element first(const QString &tag) const;
    // Every descendant element with the given tag name, in document order.
    QVector<Element> all(const QString &tag) const;

    GumboInternalNode *node = nullptr;
};

// A lenient parse of a page's bytes, decoded as UTF-8 whatever it declares.
class HtmlDocument {
public:
    explicit HtmlDocument(const QByteArray &bytes);
    ~HtmlDocument();
    HtmlDocument(const HtmlDocument &) = delete;
    HtmlDocument &operator=(const HtmlDocument &) = delete;

    Element root() const;
    qint64 size() const { return utf8.size(); }  // bytes of the page as parsed
    qint64 parse_forecast() const { return forecast; }  // see parse_work
    QVector<Element> select(const QString &selector) const { return root().select(selector); }
    QVector<Element> all(const QString &tag) const { return root().all(tag); }

private:
    QByteArray utf8;  // gumbo keeps pointers into this buffer
    GumboInternalOutput *output = nullptr;
    qint64 forecast = 0;
};

}  // namespace site
