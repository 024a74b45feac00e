"""What the timing scripts of bench/cli share: the machine's load beside every table, and
running a shell command. The scripts put this folder on PYTHONPATH."""
import subprocess


def load():
    """The load average, and the share of the last 60 s in which some task waited on I/O
    (the disk is shared with other work)."""
    text = " ".join(open("/proc/loadavg").read().split()[:3])
    try:
        some = open("/proc/pressure/io").readline().split()
        text += " (I/O pressure %s%%)" % some[2].split("=")[1]
    except (OSError, IndexError):
        pass
    return text


def sh(command, **kw):
    return subprocess.run(["bash", "-c", command], check=True, text=True, **kw)


def capture(command):
    return subprocess.run(["bash", "-c", command], capture_output=True, text=True).stdout
