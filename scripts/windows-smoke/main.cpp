// Touches each library once, so that a missing or mismatched one fails the link
// or the run; prints what it found and exits 0 when all is there.
#include <QApplication>
#include <QLabel>
#include <QTimer>
#include <cstdio>
#include <cstring>
#include <curl/curl.h>
#include <gumbo.h>
extern "C" {
#include <libavcodec/bsf.h>
#include <libavformat/avformat.h>
}

// Has moc's output to link, so Qt's host tools are proven to match the libraries.
class Probe : public QObject
{
    Q_OBJECT
signals:
    void shown();
};

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    QLabel label(QStringLiteral("korvane 下载"));
    Probe probe;
    bool shown = false;
    QObject::connect(&probe, &Probe::shown, &app, [&] { shown = true; app.quit(); });
    label.show();
    QTimer::singleShot(0, &probe, &Probe::shown);
    app.exec();

    const curl_version_info_data *curl = curl_version_info(CURLVERSION_NOW);
    const bool http2 = (curl->features & CURL_VERSION_HTTP2) != 0;
    const bool schannel = curl->ssl_version && std::strstr(curl->ssl_version, "Schannel");

    GumboOutput *html = gumbo_parse("<p>一年级</p>");
    const bool parsed = html->root->v.element.children.length > 0;
    gumbo_destroy_output(&kGumboDefaultOptions, html);

    const bool media = av_guess_format("mp4", nullptr, nullptr) &&
                       av_find_input_format("mpegts") &&
                       av_bsf_get_by_name("aac_adtstoasc") &&
                       av_bsf_get_by_name("extract_extradata") &&
                       avcodec_find_decoder(AV_CODEC_ID_H264);

    std::printf("qt %s, curl %s (%s, http2 %d), gumbo %d, %s (mp4/ts %d)\n", qVersion(),
                curl->version, curl->ssl_version, http2, parsed, av_version_info(), media);
    return shown && http2 && schannel && parsed && media ? 0 : 1;
}

#include "main.moc"
