#pragma once

#include "site/html.h"

#include <QString>

#include <memory>
#include <stdexcept>

namespace site {

// A page that could not be fetched; reason is readable text.
class PageError : public std::runtime_error {
public:
    explicit PageError(const QString &reason)
        : std::runtime_error(reason.toStdString()), text(reason) {}
    QString reason() const { return text; }

private:
    QString text;
};

// GETs a page with the two request headers and parses it; throws PageError.
std::unique_ptr<HtmlDocument> fetch_page(const QString &url);

}  // namespace site
