#include "app/application.h"

#include <QGuiApplication>

#include <memory>

int main(int argc, char **argv)
{
    // Fractional display scales are used as they are, never rounded; this
    // must be set before the application object exists.
    QGuiApplication::setHighDpiScaleFactorRoundingPolicy(
        Qt::HighDpiScaleFactorRoundingPolicy::PassThrough);

    int exitCode = 1;
    std::unique_ptr<orvel::Application> app;
    try {
        app = std::make_unique<orvel::Application>(argc, argv);
        if (app->initialize())
            exitCode = app->handedOver() ? 0 : orvel::Application::exec();
    } catch (...) {
        // An exception that no handler catches may end the process without
        // unwinding the stack, so the teardown and its final save run here.
        app.reset();
        throw;
    }
    app.reset();
    return exitCode;
}
