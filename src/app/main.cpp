#include "app/application.h"

#include <QGuiApplication>

int main(int argc, char **argv)
{
    // Fractional display scales are used as they are, never rounded; this
    // must be set before the application object exists.
    QGuiApplication::setHighDpiScaleFactorRoundingPolicy(
        Qt::HighDpiScaleFactorRoundingPolicy::PassThrough);

    int exitCode = 1;
    {
        // Scoped, so that teardown has run before main returns.
        orvel::Application app(argc, argv);
        if (app.initialize())
            exitCode = orvel::Application::exec();
    }
    return exitCode;
}
