"""The fake cloud's APIs: one routes module each, all served by one HTTPS server (server.py).

Adding an API is a new module with the interface of firmware.py plus one line in APIS.
"""

from . import calibration, firmware, login

APIS = (
    firmware,
    login,
    calibration,
)
