#include "app/application.h"
int main(int argc, char **argv)
{
    orvel::Application app(argc, argv);
    return app.initialize() ? 0 : 1;
}
