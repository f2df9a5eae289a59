"""Root reads any file, so a test of what an ordinary user meets runs the
program as nobody. The build tree may sit where nobody cannot reach (a clone
in /root), so nobody runs a copy from a directory anybody can read."""

import os
import shutil
import tempfile

NOBODY = 65534


def as_nobody(testcase, binary, workdir):
    """(program, subprocess keyword arguments) that run `binary` as nobody in
    `workdir` when this is root; the binary itself and nothing extra otherwise.
    The copy goes when the test ends."""
    if os.geteuid() != 0:
        return binary, {}
    bindir = tempfile.mkdtemp()
    testcase.addCleanup(shutil.rmtree, bindir)
    os.chmod(bindir, 0o755)
    copy = shutil.copy2(binary, os.path.join(bindir, os.path.basename(binary)))
    os.chmod(workdir, 0o755)
    return copy, {"user": NOBODY, "group": NOBODY, "extra_groups": []}
