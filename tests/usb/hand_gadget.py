"""A HID gadget made by hand in configfs, with the TQX-5 bootloader's ids
and report layout but nobody serving its device side: a device that never
answers and, once a few output reports are waiting, takes no more."""
import glob
import os

import usb_bench

# Vendor page, 64-byte input and output reports, no report id.
REPORT_DESCRIPTOR = bytes.fromhex("06 00 ff 09 01 a1 01 19 01 29 40 15 00 26 ff 00"
                                  " 75 08 95 40 81 00 19 01 29 40 91 00 c0")


def _write(path, value):
    with open(path, "wb" if isinstance(value, bytes) else "w") as f:
        f.write(value)


def free_udc():
    taken = set()
    for udc_file in glob.glob("/sys/kernel/config/usb_gadget/*/UDC"):
        with open(udc_file) as f:
            taken.add(f.read().strip())
    for udc in sorted(os.listdir("/sys/class/udc")):
        if udc not in taken:
            return udc
    raise AssertionError("no free USB device controller")


class HandGadget:
    def __init__(self, serial):
        self.name = "hand-" + serial
        self.root = "/sys/kernel/config/usb_gadget/" + self.name

    def __enter__(self):
        r = self.root
        os.mkdir(r)
        try:
            _write(r + "/idVendor", "0x04d8")
            _write(r + "/idProduct", "0x003c")
            os.mkdir(r + "/strings/0x409")
            _write(r + "/strings/0x409/serialnumber", self.name[len("hand-"):])
            _write(r + "/strings/0x409/manufacturer", "TQ")
            _write(r + "/strings/0x409/product", "TQX-5 Bootloader")
            os.mkdir(r + "/configs/c.1")
            os.mkdir(r + "/functions/hid.usb0")
            _write(r + "/functions/hid.usb0/report_length", "64")
            _write(r + "/functions/hid.usb0/report_desc", REPORT_DESCRIPTOR)
            os.symlink(r + "/functions/hid.usb0", r + "/configs/c.1/hid.usb0")
            _write(r + "/UDC", free_udc())
        except BaseException:
            usb_bench.remove_gadget(self.name)
            raise
        return self

    def __exit__(self, *exc):
        usb_bench.remove_gadget(self.name)
