# -*- coding: utf-8 -*-
# Copyright 2026 Merolux GmbH
"""The modules run the right devlift-cli command and end as its result says."""

from __future__ import absolute_import, division, print_function
__metaclass__ = type

from ansible_collections.merolux.devlift.plugins.modules import device_activate, device_check, device_update

PASSWORD = 'Owl-7f3k-night'
OFFER = dict(Outcome='offer', ModelName='Callvault 110', OsVersion='5.1.0.3', OsLatestVersion='5.2.0.0',
             OsUpdateAvailable=True, AppUpdateAvailable=False, ErrorText='')
CURRENT = dict(OFFER, OsLatestVersion='5.1.0.3', OsUpdateAvailable=False)
UPDATED = dict(OFFER, Outcome='updated', Uploaded=[dict(Name='kernel.bin', Size=7)], Activated=True,
               ActivationError='')


def args(cli, **more):
    given = dict(address='127.0.0.1:2121', user='technician', password=PASSWORD, cli=cli)
    given.update(more)
    return given


def test_update_sends_the_password_on_standard_input_only(run_module, cli):
    ended, calls = run_module(device_update.main, args(cli, activate=True), result=UPDATED)
    [(argv, data)] = calls
    assert argv[1] == 'update' and '--activate=yes' in argv and '--password-file=-' in argv
    assert not [item for item in argv if PASSWORD in item]
    assert data == PASSWORD
    assert not ended.failed and ended.kwargs['changed'] is True


def test_update_stages_unless_told_to_activate(run_module, cli):
    ended, [(argv, data)] = run_module(device_update.main, args(cli), result=dict(UPDATED, Activated=False))
    assert '--activate=no' in argv and data == PASSWORD
    assert ended.kwargs['activated'] is False and ended.kwargs['changed'] is True


CHECK_MODE_CASES = [
    # (fault it catches, devlift-cli's result, changed)
    ('an offer predicted as no change', OFFER, True),
    ('a current device predicted as a change', CURRENT, False),
]


def test_update_in_check_mode_only_checks(run_module, cli):
    for fault, result, changed in CHECK_MODE_CASES:
        ended, [(argv, data)] = run_module(device_update.main, args(cli, activate=True, _ansible_check_mode=True),
                                           result=result)
        assert argv[1] == 'check' and not [item for item in argv if item.startswith('--activate')], fault
        assert data == PASSWORD, fault
        assert ended.kwargs['changed'] is changed, fault


def test_update_in_check_mode_fails_as_the_check_does(run_module, cli):
    ended, calls = run_module(device_update.main, args(cli, _ansible_check_mode=True), rc=1,
                              result=dict(Outcome='failed', ErrorText='Login refused.'))
    assert calls[0][0][1] == 'check'
    assert ended.failed and ended.kwargs['msg'] == 'Login refused.' and ended.kwargs['changed'] is False


def test_update_failing_after_an_upload_fails_changed(run_module, cli):
    result = dict(UPDATED, Outcome='failed', Activated=False, ErrorText='kernel.bin arrived with 3 of 7 bytes')
    ended, calls = run_module(device_update.main, args(cli, activate=True), rc=1, result=result)
    assert len(calls) == 1 and ended.failed and ended.kwargs['changed'] is True and ended.kwargs['rc'] == 1
    assert ended.kwargs['msg'] == 'kernel.bin arrived with 3 of 7 bytes'


def test_check_never_reports_changed(run_module, cli):
    ended, [(argv, data)] = run_module(device_check.main, args(cli, cd_drive=False), result=OFFER)
    assert argv[1] == 'check' and '--cd-drive=no' in argv and data == PASSWORD
    assert not ended.failed and ended.kwargs['changed'] is False
    assert ended.kwargs['os_latest'] == '5.2.0.0'


def test_a_cli_that_is_not_a_program_fails_before_running(run_module, tmp_path):
    ended, calls = run_module(device_check.main, args(str(tmp_path / 'missing')), result=OFFER)
    assert ended.failed and 'is not an executable file' in ended.kwargs['msg'] and not calls


# activate prints update's result: nothing uploaded, and whether the activation was confirmed.
ACTIVATED = dict(UPDATED, Uploaded=[], Activated=True)
ACTIVATE_CASES = [
    # (fault it catches, rc, devlift-cli's result, failed, changed, msg contains)
    ('a confirmed activation reported unchanged', 0, ACTIVATED, False, True, None),
    ('a device already running the staged versions reported changed', 0,
     dict(ACTIVATED, Outcome='nothing-to-do', Activated=False), False, False, None),
    ('a refusal that sent nothing reported changed', 1,
     dict(ACTIVATED, Outcome='failed', Activated=False, ErrorText='Nothing is staged for 127.0.0.1:2121'),
     True, False, 'Nothing is staged for 127.0.0.1:2121'),
    ('an activation the device did not confirm reported unchanged or passed', 1,
     dict(ACTIVATED, Activated=False, ActivationError='LIST [K]1 failed: 550 Activation key not accepted.'),
     True, True, 'The device did not confirm the activation: LIST [K]1 failed'),
    ('the CD question left to the device', 3, dict(ACTIVATED, Outcome='cancelled', Activated=False),
     True, False, 'set cd_drive'),
]


def test_activate_ends_as_devlift_cli_says(run_module, cli):
    for fault, rc, result, failed, changed, msg in ACTIVATE_CASES:
        ended, calls = run_module(device_activate.main, args(cli), rc=rc, result=result)
        assert len(calls) == 1, fault
        assert ended.failed is failed and ended.kwargs['changed'] is changed, fault
        assert (msg is None and 'msg' not in ended.kwargs) or msg in ended.kwargs['msg'], fault


def test_activate_passes_only_the_device_options(run_module, cli):
    ended, [(argv, data)] = run_module(device_activate.main, args(cli, cd_drive=False, passive=True),
                                       result=ACTIVATED)
    assert argv[1:] == ['activate', '--ip=127.0.0.1:2121', '--user=technician', '--password-file=-', '--passive',
                        '--cd-drive=no', '--json']
    assert data == PASSWORD and ended.kwargs['activated'] is True


def test_activate_takes_no_update_source(run_module, cli):
    ended, calls = run_module(device_activate.main, args(cli, source='/srv/updates'), result=ACTIVATED)
    assert ended.failed and 'source' in ended.kwargs['msg'] and not calls


def test_activate_in_check_mode_sends_nothing(run_module, cli):
    ended, calls = run_module(device_activate.main, args(cli, _ansible_check_mode=True), result=ACTIVATED)
    assert not calls and ended.kwargs.get('skipped') is True


def test_update_passes_its_window_and_no_resume(run_module, cli):
    given = args(cli, activate=True, activate_between='01:00-04:00', no_resume=True)
    ended, [(argv, data)] = run_module(device_update.main, given, result=UPDATED)
    assert '--activate-between=01:00-04:00' in argv and '--no-resume' in argv and data == PASSWORD
    assert not ended.failed


def test_a_source_with_a_leading_dash_is_the_modules_own_error(run_module, cli):
    ended, calls = run_module(device_check.main, args(cli, source='-updates'), result=OFFER)
    assert not calls, 'devlift-cli ran'
    assert ended.failed and 'starts with "-"' in ended.kwargs['msg']
    assert 'merolux.devlift' not in ended.kwargs['msg']
