# -*- coding: utf-8 -*-
# Copyright 2026 Merolux GmbH
"""devlift-cli's argv from a module's options, and task results from its
recorded outputs and exit codes."""

from __future__ import absolute_import, division, print_function
__metaclass__ = type

import json
import os

import pytest

from ansible_collections.merolux.devlift.plugins.module_utils import devlift_cli

OUTPUTS = os.path.join(os.path.dirname(__file__), 'outputs')
PASSWORD = 'pw --force; $(id)'


def params(**given):
    """A module's params as AnsibleModule fills them: every option, unset ones None."""
    options = devlift_cli.module_options()
    values = dict((name, option.get('default')) for name, option in options.items())
    values.update(address='10.0.0.20', user='admin')
    values.update(given)
    return values


def recorded(name):
    """(rc, stdout, stderr) of a devlift-cli run recorded against a simulated device."""
    with open(os.path.join(OUTPUTS, name + '.json')) as source:
        run = json.load(source)
    stdout = json.dumps(run['result'], indent=2) + '\n' if run['result'] is not None else ''
    return run['rc'], stdout, run['stderr']


ARGV_CASES = [
    # (fault it catches, params, what argv must hold, what it must not)
    ('password given but devlift-cli not told to read standard input',
     dict(password='secret'), ['--password-file=-'], []),
    ('no password, yet devlift-cli waits for one on standard input',
     dict(password=None), [], ['--password-file=-']),
    ('an empty password taken for none',
     dict(password=''), ['--password-file=-'], []),
    ('cd_drive false dropped as if unset, so the question goes unanswered',
     dict(cd_drive=False), ['--cd-drive=no'], []),
    ('cd_drive unset answered anyway',
     dict(cd_drive=None), [], ['--cd-drive=no', '--cd-drive=yes']),
    ('cd_drive true answered no',
     dict(cd_drive=True), ['--cd-drive=yes'], []),
    ('passive and force ignored',
     dict(passive=True, force=True), ['--passive', '--force'], []),
    ('a flag passed while false',
     dict(passive=False, force=False), [], ['--passive', '--force']),
    ('option names of the module leaked onto the command line',
     dict(source='/srv/updates', server='http://updates.example/', proxy='proxy:3128',
          trusted_key='/etc/devlift/site.pub', log_dir='/var/log/devlift'),
     ['--source=/srv/updates', '--server=http://updates.example/', '--proxy=proxy:3128',
      '--trusted-key=/etc/devlift/site.pub', '--log=/var/log/devlift'], []),
    ('a value that starts with a dash taken for an option',
     dict(user='--force', address='-x'), ['--user=--force', '--ip=-x'], ['--force']),
]


@pytest.mark.parametrize('fault, given, wanted, unwanted', ARGV_CASES, ids=[case[0] for case in ARGV_CASES])
def test_argv(fault, given, wanted, unwanted):
    argv = devlift_cli.build_command('/usr/bin/devlift-cli', 'update', params(**given), ['--activate=yes'])
    assert argv[:2] == ['/usr/bin/devlift-cli', 'update'], fault
    assert argv[-2:] == ['--activate=yes', '--json'], fault
    for item in wanted:
        assert item in argv, fault
    for item in unwanted:
        assert item not in argv, fault


def test_password_goes_to_standard_input_never_argv():
    given = params(password=PASSWORD, source='/srv/updates', cd_drive=True)
    argv = devlift_cli.build_command('devlift-cli', 'check', given)
    assert not [item for item in argv if 'pw' in item]
    assert devlift_cli.password_input(given) == PASSWORD


def test_a_module_without_source_options_passes_none():
    given = dict(address='10.0.0.20', user='admin', password=None, passive=False, cd_drive=None, cli=None)
    assert devlift_cli.build_command('devlift-cli', 'activate', given) == [
        'devlift-cli', 'activate', '--ip=10.0.0.20', '--user=admin', '--json']


RESULT_CASES = [
    # (recorded run, failed, changed, outcome, msg contains)
    ('offer', False, False, 'offer', None),
    ('nothing-to-do', False, False, 'nothing-to-do', None),
    ('updated', False, True, 'updated', None),
    ('staged', False, True, 'updated', None),
    ('failed-login', True, False, 'failed', 'Login refused'),
    ('failed-after-upload', True, True, 'failed', 'arrived with'),
    ('activation-not-confirmed', True, True, 'updated', 'The device did not confirm the activation: '),
    ('cancelled', True, False, 'cancelled', 'set cd_drive'),
]


@pytest.mark.parametrize('name, failed, changed, outcome, msg', RESULT_CASES, ids=[case[0] for case in RESULT_CASES])
def test_task_result_from_recorded_output(name, failed, changed, outcome, msg):
    rc, stdout, stderr = recorded(name)
    result = devlift_cli.task_result(rc, stdout, stderr)
    assert result['failed'] is failed
    assert result['changed'] is changed
    assert result['outcome'] == outcome
    assert result['rc'] == rc
    assert result['result']['Outcome'] == outcome
    if msg is None:
        assert 'msg' not in result
    else:
        assert msg in result['msg']


def test_updated_returns_versions_members_and_activation():
    result = devlift_cli.task_result(*recorded('updated'))
    assert (result['os_installed'], result['os_latest']) == ('5.1.0.3', '5.2.0.0')
    assert (result['app_installed'], result['app_latest']) == ('7.0.2.0', '7.1.0.0')
    assert result['model_name']
    assert result['activated'] is True
    assert [member['name'] for member in result['uploaded']] == ['kernel.bin', 'rootfs.img', 'recorder.bin',
                                                                 'prompts.dat']
    assert all(member['size'] > 0 for member in result['uploaded'])
    assert result['error_text'] == ''


def test_staged_is_not_activated():
    result = devlift_cli.task_result(*recorded('staged'))
    assert result['activated'] is False
    assert len(result['uploaded']) == 4


def test_failed_login_msg_is_the_error_text():
    result = devlift_cli.task_result(*recorded('failed-login'))
    assert result['msg'] == result['error_text'] == result['result']['ErrorText']


BROKEN_CASES = [
    # (fault it catches, rc, stdout, stderr, msg contains)
    ('usage error taken for a device failure, or its reason lost behind the usage lines', 2, '',
     'devlift-cli update: --cd-drive: wants yes or no, not \'maybe\'\n'
     'usage: devlift-cli update --ip HOST[:PORT] --user NAME [options]\n(see devlift-cli update --help)\n',
     ['fault in merolux.devlift', 'wants yes or no']),
    ('a crash without a result taken for success', 139, '', '', ['exit code 139', 'nothing on standard error']),
    ('exit 0 without a JSON result taken for success', 0, 'Callvault 110 at 10.0.0.20: nothing on offer\n', '',
     ['exit code 0 and no result']),
    ('exit 1 with cut JSON loses the reason', 1, '{"Outcome": "fail', 'Login refused.\n', ['Login refused']),
    ('a JSON list taken for a result', 0, '[1, 2]', '', ['no result']),
]


@pytest.mark.parametrize('fault, rc, stdout, stderr, msg', BROKEN_CASES, ids=[case[0] for case in BROKEN_CASES])
def test_output_without_a_result_fails_the_task(fault, rc, stdout, stderr, msg):
    result = devlift_cli.task_result(rc, stdout, stderr)
    assert result['failed'] is True, fault
    assert result['changed'] is False, fault
    assert result['rc'] == rc, fault
    for text in msg:
        assert text in result['msg'], fault


def test_member_keys_become_snake_case_and_unknown_ones_stay():
    stdout = json.dumps(dict(Outcome='updated', Uploaded=[dict(Name='a.bin', Size=3, ContinuedFrom=1)]))
    result = devlift_cli.task_result(0, stdout, '')
    assert result['uploaded'] == [dict(name='a.bin', size=3, continued_from=1)]


def test_update_options_follow_the_module():
    cases = [
        # (fault it catches, params, devlift-cli update's options)
        ('staging activated', dict(activate=False), ['--activate=no']),
        ('the window or no_resume passed unasked', dict(activate=True), ['--activate=yes']),
        ('the window dropped', dict(activate=True, activate_between='01:00-04:00'),
         ['--activate=yes', '--activate-between=01:00-04:00']),
        ('no_resume dropped', dict(activate=False, no_resume=True), ['--activate=no', '--no-resume']),
    ]
    for fault, given, wanted in cases:
        values = dict(activate=False, activate_between=None, no_resume=False)
        values.update(given)
        assert devlift_cli.update_options(values) == wanted, fault


def test_allow_older_signature_reaches_devlift_cli_only_when_set():
    assert '--allow-older-signature' in devlift_cli.build_command('cli', 'check', params(allow_older_signature=True))
    assert '--allow-older-signature' not in devlift_cli.build_command('cli', 'check', params())


ARGUMENT_CASES = [
    # (fault it catches, params, the start of the module's own error; None: fine)
    ('a source with a leading dash blamed on the collection', dict(source='-updates'), 'source -updates starts with'),
    ('a missing source folder blamed on the collection', dict(source='/nonexistent/updates'),
     'source /nonexistent/updates is not a folder'),
    ('a real folder refused', dict(source='/'), None),
    ('a window without activate refused by devlift-cli instead', dict(activate_between='01:00-04:00'),
     'activate_between limits an activation'),
    ('a malformed window refused by devlift-cli instead', dict(activate=True, activate_between='1-4'),
     'activate_between wants HH:MM-HH:MM'),
    ('a window of no length refused by devlift-cli instead', dict(activate=True, activate_between='02:00-02:00'),
     'activate_between wants HH:MM-HH:MM'),
    ('a window past midnight refused', dict(activate=True, activate_between='23:00-04:00'), None),
]


@pytest.mark.parametrize('fault, given, problem', ARGUMENT_CASES, ids=[case[0] for case in ARGUMENT_CASES])
def test_argument_problems_are_the_modules_own(fault, given, problem):
    found = devlift_cli.argument_problem(params(**given))
    if problem is None:
        assert found is None, fault
    else:
        assert found is not None and found.startswith(problem), fault


def test_a_member_sent_in_part_is_a_change():
    result = dict(Outcome='failed', ErrorText='Interrupted during the upload of rootfs.img', Uploaded=[],
                  PartlyUploaded=[dict(Name='rootfs.img', BytesSent=65536)], Activated=False, ActivationError='')
    ended = devlift_cli.task_result(1, json.dumps(result), '')
    assert ended['failed'] is True
    assert ended['changed'] is True
    assert ended['partly_uploaded'] == [dict(name='rootfs.img', bytes_sent=65536)]
