/*
 * Hands over to the GTK shell, whose result becomes the exit code.
 */
#include "gtk/shell.hpp"

int main(int argc, char** argv) { return kv::gtk::run(argc, argv); }
