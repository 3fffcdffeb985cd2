/*
 * Starts the application and returns its event loop's exit code.
 */
#include "app/supportApplication.h"

int main(int argc, char** argv)
{
    SupportApplication app(argc, argv);
    app.start();
    return app.exec();
}
