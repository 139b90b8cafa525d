// Stages of the run that the driver reaches but that are not built yet: each
// answers with an error text naming what is missing, so the front door and
// its modes work on their own.
#include "conv/main.h"

namespace conv::main {

Result<int> run_conversion(const Cli&) {
    return err("not yet supported: conversion");
}

Result<int> list_mode(const Cli&, const std::string&) {
    return err("not yet supported: --list");
}

Result<int> list_textures_mode(const Cli&, const std::string&, const std::vector<std::string>&) {
    return err("not yet supported: --list-textures");
}

} // namespace conv::main
