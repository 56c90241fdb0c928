"""What the benchmark scripts share for picking their ports."""
import socket


def free(address, port):
    """Whether a TCP port can be bound on the host address now."""
    with socket.socket() as s:
        try:
            s.bind((address, port))
            return True
        except OSError:
            return False
