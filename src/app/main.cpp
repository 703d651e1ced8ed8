/*
 * Starts either crash delivery or the application; neither call returns to main.
 */
#include "app/application.hpp"
#include "app/crash_delivery.hpp"

int main(int argc, char** argv) {
    if (qs::app::is_crash_delivery(argc, argv)) qs::app::run_crash_delivery(argc, argv);
    qs::app::run_application(qs::app::parse_launch_options(argc, argv));
}
