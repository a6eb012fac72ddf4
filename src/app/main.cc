#include "app/converter_app.h"

int main(int argc, char** argv) {
    int exitCode = 0;
    {
        korvex::ConverterApp app(argc, argv);
        exitCode = app.run();
    }
    return exitCode;
}
