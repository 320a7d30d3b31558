"""The picture of the Windows window in the README: vexlo.exe under Wine,
connected over UDP to vexlo-sim.exe, after Load Hex File (examples/demo.hex,
copied to C:\\firmware\\) and Erase-Program-Verify to "Verification
successfull"; taken from the virtual display by the UI driver's `shot` and
written as PNG.

    WINEPREFIX=$PWD/build-win/wine-prefix WINEDEBUG=-all \\
        python3 tests/windows/window_shot.py build-win docs

writes docs/screenshot-windows.png. The prefix's server must run
(wineserver -p), as for the Windows tests."""
import os
import shutil
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE_DIR = os.path.abspath(os.path.join(HERE, "..", ".."))


def main():
    if len(sys.argv) != 3:
        raise SystemExit(__doc__)
    build, out = (os.path.abspath(a) for a in sys.argv[1:])
    os.environ["VEXLO_WIN_VEXLO"] = os.path.join(build, "app", "win32", "vexlo.exe")
    os.environ["VEXLO_UI_DRIVER"] = os.path.join(build, "tests", "windows", "ui_driver.exe")
    os.environ["VEXLO_WIN_SIM"] = os.path.join(build, "sim", "vexlo-sim.exe")
    import bmp_png
    from ui_driver import IDC_CONNECT, IDC_EPV, IDC_LOAD_HEX, Display, Driver, Vexlo, windows_sim

    firmware = os.path.join(os.environ["WINEPREFIX"], "drive_c", "firmware")
    os.makedirs(firmware, exist_ok=True)
    image = os.path.join(firmware, "demo.hex")
    shutil.copy(os.path.join(SOURCE_DIR, "examples", "demo.hex"), image)
    work = tempfile.mkdtemp(prefix="vexlo-shot-")
    display = Display()
    ui = Driver()
    sim = windows_sim(work)
    window = Vexlo("--udp", sim.address)
    try:
        ui.window()
        ui("click", IDC_CONNECT)
        ui.wait_for_log("Device connected")
        ui("click", IDC_LOAD_HEX)
        ui("filename", "Open", "C:\\firmware\\demo.hex", 15000)
        ui.window()
        ui.wait_for(lambda: ui.enabled(IDC_EPV), "Erase-Program-Verify enabled")
        ui("click", IDC_EPV)
        ui.wait_for_log("Verification successfull", timeout=60)
        ui.wait_for(lambda: ui.progress()[0] == ui.progress()[1] > 0, "a full progress bar")
        bmp = os.path.join(work, "window.bmp")
        ui("shot", "Z:" + bmp.replace("/", "\\"))
        png = os.path.join(out, "screenshot-windows.png")
        bmp_png.bmp_to_png(bmp, png)
        print(png)
    finally:
        ui.close()
        window.kill()
        sim.kill()
        display.close()
        shutil.rmtree(work, ignore_errors=True)
        shutil.rmtree(firmware, ignore_errors=True)


if __name__ == "__main__":
    main()
