#!/usr/bin/python
# -*- coding: utf-8 -*-
# Copyright 2026 Merolux GmbH
"""Asks a Merolux device what it runs and what is on offer."""

from __future__ import absolute_import, division, print_function
__metaclass__ = type

DOCUMENTATION = r'''
module: device_check
short_description: Tell what a Merolux device runs and what updates are on offer
version_added: 3.1.0
description:
  - Runs C(devlift-cli check) on the control node against one device; it asks the device what it runs and the
    update source what is on offer. It never changes the device, so it never reports C(changed).
  - A failed check fails the task with the error text as C(msg).
extends_documentation_fragment:
  - merolux.devlift.device
  - merolux.devlift.device.SOURCE
attributes:
  check_mode:
    support: full
    details: The module changes nothing, so it runs the same in check mode.
  diff_mode:
    support: none
author:
  - Merolux GmbH
'''

EXAMPLES = r'''
- name: Ask every device what it runs and what is on offer
  merolux.devlift.device_check:
    address: "{{ devlift_address }}"
    user: "{{ devlift_user }}"
    password: "{{ devlift_password }}"
    source: /srv/devlift/updates
  delegate_to: localhost
  register: device

- name: Show the offer
  ansible.builtin.debug:
    msg: "{{ device.model_name }}: OS {{ device.os_installed }} -> {{ device.os_latest or 'nothing' }}"
'''

RETURN = r'''
outcome:
  description: How the check ended.
  returned: when devlift-cli gave a result
  type: str
  sample: offer
  choices: [offer, not-upgradable, failed, cancelled]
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
  description: Always empty, since a check uploads nothing.
  returned: when devlift-cli gave a result
  type: list
  elements: dict
  sample: []
partly_uploaded:
  description: Always empty, since a check uploads nothing.
  returned: when devlift-cli gave a result
  type: list
  elements: dict
  sample: []
activated:
  description: Always false, since a check activates nothing.
  returned: when devlift-cli gave a result
  type: bool
error_text:
  description: Why the check failed; empty otherwise.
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
    module = AnsibleModule(argument_spec=devlift_cli.module_options(), supports_check_mode=True)
    devlift_cli.finish(module, devlift_cli.run(module, 'check'))


if __name__ == '__main__':
    main()
