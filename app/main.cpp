/*
 * Builds the application object and returns InitInstance's result as the exit code.
 */
#include "app/vexlo_app.h"

int main(int argc, char** argv)
{
    CVexloApp app(argc, argv);
    return app.InitInstance();
}
