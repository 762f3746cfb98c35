#!/usr/bin/python
# -*- coding: utf-8 -*-
# Copyright 2026 Merolux GmbH
"""Checks a Merolux device and installs what is on offer."""

from __future__ import absolute_import, division, print_function
__metaclass__ = type

DOCUMENTATION = r'''
module: device_update
short_description: Install the updates on offer on a Merolux device
version_added: 3.1.0
description:
  - Runs C(devlift-cli update) on the control node against one device; it asks the device what it runs, asks the
    update source what is on offer, uploads it and, with C(activate), activates it.
  - Without C(activate) the update is staged; M(merolux.devlift.device_activate) activates it later, for
    example in the night's maintenance window, since activating restarts the device's service.
  - Reports C(changed) only when something was uploaded or activated.
  - A failed job fails the task with the error text as C(msg); it is still C(changed) when something reached
    the device before the failure (also a member sent in part), or when the device did not confirm an
    activation that was sent.
options:
  activate:
    description:
      - Activate the update once every member is on the device.
      - C(false) stages it, uploaded but not activated.
    type: bool
    default: false
  activate_between:
    description:
      - With C(activate), activate only between these local times of the control node, C(HH:MM-HH:MM) (may
        pass midnight); a device whose upload ends outside them stays staged.
    type: str
  no_resume:
    description:
      - Send every member whole, even what an interrupted upload left on the device.
      - Unset, members the device already holds whole are skipped and a cut one is continued.
    type: bool
    default: false
extends_documentation_fragment:
  - merolux.devlift.device
  - merolux.devlift.device.SOURCE
attributes:
  check_mode:
    support: full
    details: In check mode the module only checks; C(changed) then says whether an update is on offer.
  diff_mode:
    support: none
author:
  - Merolux GmbH
'''

EXAMPLES = r'''
- name: Stage the updates on offer during the day
  merolux.devlift.device_update:
    address: "{{ devlift_address }}"
    user: "{{ devlift_user }}"
    password: "{{ devlift_password }}"
    source: /srv/devlift/updates
    activate: false
  delegate_to: localhost

- name: Update and activate at once
  merolux.devlift.device_update:
    address: 10.0.0.20
    user: admin
    password: "{{ vault_devlift_password }}"
    cd_drive: false
    activate: true
    log_dir: /var/log/devlift
  delegate_to: localhost
'''

RETURN = r'''
outcome:
  description: How the job ended.
  returned: when devlift-cli gave a result
  type: str
  sample: updated
  choices: [offer, not-upgradable, nothing-to-do, updated, failed, cancelled]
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
  description: The latest OS version the source offers the device; empty when none.
  returned: when devlift-cli gave a result
  type: str
  sample: 5.2.0.0
app_installed:
  description: The application version the device ran when it was asked.
  returned: when devlift-cli gave a result
  type: str
  sample: 7.0.2.0
app_latest:
  description: The latest application version the source offers the device; empty when none.
  returned: when devlift-cli gave a result
  type: str
  sample: 7.1.0.0
uploaded:
  description: The members uploaded to the device.
  returned: when devlift-cli gave a result
  type: list
  elements: dict
  sample: [{name: kernel.bin, size: 3145728}]
partly_uploaded:
  description: The members whose upload began and did not end whole; the device may hold part of each.
  returned: when devlift-cli gave a result
  type: list
  elements: dict
  sample: [{name: rootfs.img, bytes_sent: 65536}]
activated:
  description: Whether the device confirmed the activation.
  returned: when devlift-cli gave a result
  type: bool
error_text:
  description: Why the job failed or the activation was not confirmed; empty otherwise.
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
    options = devlift_cli.module_options()
    options.update(devlift_cli.UPDATE_ARGS)
    module = AnsibleModule(argument_spec=options, supports_check_mode=True)
    if module.check_mode:
        outcome = devlift_cli.run(module, 'check')
        outcome['changed'] = not outcome['failed'] and devlift_cli.offered(outcome['result'])
    else:
        outcome = devlift_cli.run(module, 'update', devlift_cli.update_options(module.params))
    devlift_cli.finish(module, outcome)


if __name__ == '__main__':
    main()
