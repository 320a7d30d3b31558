"""The picture of the Windows window in the README: vexlo.exe under Wine,
connected over UDP to vexlo-sim.exe, after Load Hex File (examples/demo.hex,
copied to C:\\firmware\\) and Erase-Program-Verify to "Verification
successfull"; taken from the virtual display by the UI driver's `shot`
(ui_driver/) and written as PNG.

    WINEPREFIX=$PWD/build-win/wine-prefix WINEDEBUG=-all \\
        python3 tests/windows/window_shot.py build-win docs

writes docs/screenshot-windows.png. The prefix's server must run
(wineserver -p), as for the Windows tests."""
import os
import shutil
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE_DIR = os.path.abspath(os.path.join(HERE, "..", ".."))


def main():
    if len(sys.argv) != 3:
        raise SystemExit(__doc__)
    build, out = (os.path.abspath(a) for a in sys.argv[1:])
    os.environ["VEXLO_WIN_VEXLO"] = os.path.join(build, "app", "win32", "vexlo.exe")
    os.environ["VEXLO_UIDRIVER"] = os.path.join(build, "tests", "windows", "ui_driver", "vexlo-uidriver.exe")
    os.environ["VEXLO_WIN_SIM"] = os.path.join(build, "sim", "vexlo-sim.exe")
    from window_session import IDC_CONNECT, IDC_EPV, Display, Window, windows_path, windows_sim
    from uidriver import bmp_to_png

    firmware = os.path.join(os.environ["WINEPREFIX"], "drive_c", "firmware")
    os.makedirs(firmware, exist_ok=True)
    shutil.copy(os.path.join(SOURCE_DIR, "examples", "demo.hex"), firmware)
    work = tempfile.mkdtemp(prefix="vexlo-shot-")
    display = Display()
    sim = windows_sim(work)
    w = Window("--udp", sim.address)
    try:
        w.find()
        w("click", IDC_CONNECT)
        w.wait_for_log("Device connected")
        w.load_hex("C:\\firmware\\demo.hex")
        w.wait_for(lambda: w.enabled(IDC_EPV), "Erase-Program-Verify enabled")
        w("click", IDC_EPV)
        w.wait_for_log("Verification successfull", timeout=60)
        # The progress bar full, as it is after its next refresh.
        time.sleep(1)
        bmp = os.path.join(work, "window.bmp")
        w("shot", windows_path(bmp))
        png = os.path.join(out, "screenshot-windows.png")
        bmp_to_png(bmp, png)
        print(png)
    finally:
        w.close()
        sim.kill()
        display.close()
        shutil.rmtree(work, ignore_errors=True)
        shutil.rmtree(firmware, ignore_errors=True)


if __name__ == "__main__":
    main()
