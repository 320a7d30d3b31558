// vexlo-cli: the TQX-5 firmware loader for scripts and production lines.
#include "cli/inspect.h"
#include "cli/link_options.h"
#include "cli/loader_session.h"

#include <CLI/CLI.hpp>

#include <cstdio>
#include <iostream>

int main(int argc, char** argv)
{
    CLI::App app{"vexlo-cli: erase, program, verify and start TQX-5 firmware over USB HID, serial or UDP"};
    app.require_subcommand(1);
    LinkOptions linkOptions;
    AddLinkOptions(app, linkOptions);

    std::string file;
    auto* info = app.add_subcommand("info", "Connect and show the bootloader's and the application's versions");
    auto* inspect = app.add_subcommand("inspect", "Check an image and show what it carries (no device needed)");
    inspect->add_option("FILE", file, "Intel HEX image")->required();
    auto* erase = app.add_subcommand("erase", "Erase the application flash");
    auto* program = app.add_subcommand("program", "Program an image (without erasing first)");
    program->add_option("FILE", file, "Intel HEX image")->required();
    auto* verify = app.add_subcommand("verify", "Compare the device's CRC with the image's");
    verify->add_option("FILE", file, "Intel HEX image")->required();
    auto* flash = app.add_subcommand("flash", "Erase, program and verify an image");
    flash->add_option("FILE", file, "Intel HEX image")->required();
    auto* run = app.add_subcommand("run", "Start the application");
    auto* list = app.add_subcommand("list", "List the attached HID devices with the chosen ids");

    CLI11_PARSE(app, argc, argv);

    if (inspect->parsed())
        return InspectImage(file, stdout);

    LinkChoice link;
    std::string error;
    if (!ResolveLinkOptions(linkOptions, link, error)) {
        std::cerr << "vexlo-cli: " << error << "\n";
        return EXIT_USAGE;
    }
    if (list->parsed())
        return ListHidDevices(link, stdout);

    // An image is checked before the device is touched, so a refused file
    // never leads to an erase.
    const bool needsImage = program->parsed() || verify->parsed() || flash->parsed();
    if (needsImage) {
        const char* verifies = flash->parsed() ? "Erase-Program-Verify" : verify->parsed() ? "Verify" : nullptr;
        const int status = CheckImage(file, verifies);
        if (status != EXIT_OK)
            return status;
    }

    CLoaderSession session(link, stdout);
    int status = session.Connect();
    if (status != EXIT_OK)
        return status;
    if (needsImage) {
        status = session.LoadImage(file);
        if (status != EXIT_OK)
            return status;
    }
    if (info->parsed())
        return EXIT_OK;
    if (erase->parsed())
        return session.Erase();
    if (program->parsed())
        return session.Program(3, 5000);
    if (verify->parsed())
        return session.Verify(3, 5000);
    if (flash->parsed())
        return session.EraseProgramVerify();
    if (run->parsed())
        return session.RunApplication();
    return EXIT_USAGE;
}
