#include "app/application.hpp"
#include "app/crash_delivery.hpp"

int main(int argc, char** argv) {
    if (qs::is_crash_delivery(argc, argv)) qs::run_crash_delivery(argc, argv);
    qs::run_application(qs::parse_launch_options(argc, argv));
}
