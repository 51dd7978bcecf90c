#include "app/application.h"
namespace orvel {
Application::Application(int &argc, char **argv) : QApplication(argc, argv) {}
bool Application::initialize() { return true; }
}
