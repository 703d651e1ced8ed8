// Records a questionnaire answer as the process it runs in: the tests run it
// as another user or inside a file system of their own.
//   install_child VERSION PERSONA

#include "install/questionnaire.hpp"

#include <cstdio>
#include <string>

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fputs("usage: install_child VERSION PERSONA\n", stderr);
        return 2;
    }
    qs::install::record_questionnaire(argv[1], std::string(argv[2]));
    return 0;
}
