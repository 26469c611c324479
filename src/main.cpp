#include "gtk/shell.hpp"

int main() { return kv::gtk::run(); }
