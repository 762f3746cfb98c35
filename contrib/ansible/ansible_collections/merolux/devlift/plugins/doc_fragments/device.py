# -*- coding: utf-8 -*-
# Copyright 2026 Merolux GmbH
"""The options every merolux.devlift module shares."""

from __future__ import absolute_import, division, print_function
__metaclass__ = type


class ModuleDocFragment(object):  # pylint: disable=too-few-public-methods
    """How to reach the device, and which devlift-cli runs."""

    DOCUMENTATION = r'''
options:
  address:
    description:
      - The device's address, C(HOST) or C(HOST:PORT); FTP port 21 unless given.
    type: str
    required: true
  user:
    description:
      - The device's FTP user name.
    type: str
    required: true
  password:
    description:
      - The device's FTP password.
      - It reaches devlift-cli on standard input, never on its command line, and is never shown or logged.
      - Without it devlift-cli takes C(DEVLIFT_PASSWORD) from the control node's environment.
    type: str
  passive:
    description:
      - Use FTP passive mode.
    type: bool
    default: false
  cd_drive:
    description:
      - The answer when the device asks whether it has a CD drive.
      - Unset, the question goes unanswered and the task fails, asking to set it.
    type: bool
  cli:
    description:
      - Path of C(devlift-cli) on the control node.
      - Unset, C(devlift-cli) is looked up on C(PATH).
    type: path
notes:
  - Runs C(devlift-cli) on the control node; give each device its own inventory host and run the task with
    C(connection=local) or C(delegate_to=localhost).
requirements:
  - devlift-cli on the control node
'''

    SOURCE = r'''
options:
  source:
    description:
      - Take descriptors and archives from this folder on the control node, not from the update server.
      - A value that is not a folder, or starts with C(-), fails the task before devlift-cli runs.
    type: path
  server:
    description:
      - The update server's base address, C(http://) or C(https://).
      - Unset, C(DEVLIFT_UPDATE_SERVER) or the built-in server.
    type: str
  proxy:
    description:
      - HTTP proxy for the update server, C(HOST) or C(HOST:PORT) (port 80 unless given).
    type: str
  trusted_key:
    description:
      - Minisign public key the update source must be signed with.
      - Unset, C(DEVLIFT_TRUSTED_KEY) or C(TrustedKeyFile) of the settings file; with none of them the
        source is taken unsigned.
    type: path
  force:
    description:
      - Offer the latest version whatever the device runs.
    type: bool
    default: false
  allow_older_signature:
    description:
      - Take a descriptor signed before the one taken last, going back on purpose.
      - Unset, C(AllowOlderSignature) of the settings file decides.
    type: bool
    default: false
  log_dir:
    description:
      - Write the job log of the device into this folder on the control node (the password shown as C(****)).
    type: path
'''
