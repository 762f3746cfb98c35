#!/usr/bin/python
# -*- coding: utf-8 -*-
# Copyright 2026 Merolux GmbH
"""Activates the update staged on a Merolux device."""

from __future__ import absolute_import, division, print_function
__metaclass__ = type

DOCUMENTATION = r'''
module: device_activate
short_description: Activate the update staged on a Merolux device
version_added: 3.1.0
description:
  - Runs C(devlift-cli activate) on the control node against one device, to activate what
    M(merolux.devlift.device_update) staged with C(activate=false), typically in the night's maintenance window,
    since activating restarts the device's service.
  - devlift-cli first checks that the device still runs the versions it ran when the update was staged and that
    every staged member is whole on the device; otherwise it refuses, sends nothing, and the task fails with the
    reason as C(msg). It never uploads.
  - A device that already runs the staged versions ends C(nothing-to-do), not changed.
  - Reports C(changed) when the activation was sent; an activation the device did not confirm fails the task,
    still C(changed).
extends_documentation_fragment:
  - merolux.devlift.device
attributes:
  check_mode:
    support: none
    details: Activating cannot be tried without doing it; in check mode the task is skipped.
  diff_mode:
    support: none
author:
  - Merolux GmbH
'''

EXAMPLES = r'''
- name: Activate the staged updates in the maintenance window
  merolux.devlift.device_activate:
    address: "{{ devlift_address }}"
    user: "{{ devlift_user }}"
    password: "{{ devlift_password }}"
    cd_drive: false
  delegate_to: localhost
'''

RETURN = r'''
outcome:
  description: How the activation ended.
  returned: when devlift-cli gave a result
  type: str
  sample: updated
model_name:
  description: The device's model.
  returned: when devlift-cli gave a result
  type: str
  sample: Callvault 110
os_installed:
  description: The OS version the device ran when it was asked.
  returned: when devlift-cli gave a result
  type: str
  sample: 5.1.0.3
os_latest:
  description: The OS version staged on the device; empty when none.
  returned: when devlift-cli gave a result
  type: str
  sample: 5.2.0.0
app_installed:
  description: The application version the device ran when it was asked.
  returned: when devlift-cli gave a result
  type: str
  sample: 7.0.2.0
app_latest:
  description: The application version staged on the device; empty when none.
  returned: when devlift-cli gave a result
  type: str
  sample: 7.1.0.0
uploaded:
  description: Always empty, since activating uploads nothing.
  returned: when devlift-cli gave a result
  type: list
  elements: dict
  sample: []
partly_uploaded:
  description: Always empty, since activating uploads nothing.
  returned: when devlift-cli gave a result
  type: list
  elements: dict
  sample: []
activated:
  description: Whether the device confirmed the activation.
  returned: when devlift-cli gave a result
  type: bool
error_text:
  description: Why the activation was refused or not confirmed; empty otherwise.
  returned: when devlift-cli gave a result
  type: str
result:
  description: devlift-cli's whole JSON result.
  returned: when devlift-cli gave a result
  type: dict
'''

from ansible.module_utils.basic import AnsibleModule
from ansible_collections.merolux.devlift.plugins.module_utils import devlift_cli


def main():
    # activate asks no update source: only the device options.
    module = AnsibleModule(argument_spec=devlift_cli.module_options(with_source=False), supports_check_mode=False)
    devlift_cli.finish(module, devlift_cli.run(module, 'activate'))


if __name__ == '__main__':
    main()
