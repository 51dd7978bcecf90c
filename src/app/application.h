#pragma once
#include <QApplication>
namespace orvel {
class Application : public QApplication
{
public:
    Application(int &argc, char **argv);
    bool initialize();
};
}
