# -*- coding: utf-8 -*-
# Copyright 2026 Merolux GmbH
"""Runs a module's main() in the test process with a recorded devlift-cli."""

from __future__ import absolute_import, division, print_function
__metaclass__ = type

import json
import os

import pytest

from ansible.module_utils import basic
from ansible.module_utils.common.text.converters import to_bytes


class ModuleEnded(Exception):
    """exit_json or fail_json was called; kwargs holds the task result."""

    def __init__(self, failed, kwargs):
        super(ModuleEnded, self).__init__(kwargs.get('msg', ''))
        self.failed = failed
        self.kwargs = kwargs


def exit_json(self, **kwargs):  # pylint: disable=unused-argument
    raise ModuleEnded(False, kwargs)


def fail_json(self, **kwargs):  # pylint: disable=unused-argument
    raise ModuleEnded(True, kwargs)


@pytest.fixture
def cli(tmp_path):
    """An executable file to name as the module's cli; run_command is faked."""
    path = tmp_path / 'devlift-cli'
    path.write_text(u'#!/bin/sh\nexit 99\n')
    os.chmod(str(path), 0o755)
    return str(path)


@pytest.fixture
def run_module(mocker):
    """run_module(main, args, rc, result, stderr): the ended module and the
    (argv, data) devlift-cli was run with."""
    mocker.patch.object(basic.AnsibleModule, 'exit_json', exit_json)
    mocker.patch.object(basic.AnsibleModule, 'fail_json', fail_json)

    def run(main, args, rc=0, result=None, stderr=''):
        calls = []

        def run_command(self, argv, data=None, **kwargs):  # pylint: disable=unused-argument
            calls.append((argv, data))
            return rc, json.dumps(result) if result is not None else '', stderr

        mocker.patch.object(basic.AnsibleModule, 'run_command', run_command)
        basic._ANSIBLE_ARGS = to_bytes(json.dumps({'ANSIBLE_MODULE_ARGS': args}))  # pylint: disable=protected-access
        with pytest.raises(ModuleEnded) as ended:
            main()
        return ended.value, calls

    return run
