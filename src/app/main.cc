// The program's entry: one converter application, run, and the run's one
// way out.

#include "app/converter_app.h"
#include "app/run_end.h"

int main(int argc, char** argv) {
    korvex::ConverterApp app(argc, argv);
    korvex::endRun(app.run());
}
