#include "app/application.hpp"

int main(int argc, char** argv) {
    qs::run_application(qs::parse_launch_options(argc, argv));
}
