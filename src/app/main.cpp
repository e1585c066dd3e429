#include "app/main_korvane.h"
#include "net/transfer.h"

#include <QApplication>

int main(int argc, char *argv[])
{
    net::global_init();
    QApplication app(argc, argv);
    MainKorvane window;
    window.show();
    return app.exec();
}
