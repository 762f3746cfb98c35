# -*- coding: utf-8 -*-
# Copyright 2026 Merolux GmbH
"""Runs devlift-cli for the merolux.devlift modules and turns its JSON result
and exit code into a task result.

The password never reaches the command line: it travels on standard input
behind "--password-file -", so no other user sees it in the process list.
"""

from __future__ import absolute_import, division, print_function
__metaclass__ = type

import json
import os
import re

# Options every module takes: how to reach the device and devlift-cli.
DEVICE_ARGS = dict(
    address=dict(type='str', required=True),
    user=dict(type='str', required=True),
    password=dict(type='str', no_log=True),
    passive=dict(type='bool', default=False),
    cd_drive=dict(type='bool'),
    cli=dict(type='path'),
)

# Options of a job that asks an update source what is on offer.
SOURCE_ARGS = dict(
    source=dict(type='path'),
    server=dict(type='str'),
    proxy=dict(type='str'),
    trusted_key=dict(type='path'),
    force=dict(type='bool', default=False),
    allow_older_signature=dict(type='bool', default=False),
    log_dir=dict(type='path'),
)

# Options of device_update alone: how the upload goes and when it activates.
UPDATE_ARGS = dict(
    activate=dict(type='bool', default=False),
    activate_between=dict(type='str'),
    no_resume=dict(type='bool', default=False),
)

ACTIVATION_WINDOW = re.compile(r'^([01][0-9]|2[0-3]):[0-5][0-9]-([01][0-9]|2[0-3]):[0-5][0-9]$')

# devlift-cli's exit codes.
EXIT_DONE = 0
EXIT_FAILED = 1
EXIT_USAGE = 2
EXIT_CD_QUESTION = 3

CD_QUESTION_MSG = ('The device asked whether it has a CD drive and nobody answered: '
                   'set cd_drive to true or false for this device.')

# Option name -> devlift-cli option taking its value as given.
_VALUE_OPTIONS = (
    ('source', '--source'),
    ('server', '--server'),
    ('proxy', '--proxy'),
    ('trusted_key', '--trusted-key'),
    ('log_dir', '--log'),
)


def module_options(with_source=True):
    """The options every module takes, as AnsibleModule's argument_spec wants them."""
    options = dict(DEVICE_ARGS)
    if with_source:
        options.update(SOURCE_ARGS)
    return options


def yes_no(flag):
    return 'yes' if flag else 'no'


def build_command(cli, command, params, extra=()):
    """devlift-cli's argv for command from the module's params.

    Only options present in params are passed, so a module whose options leave
    one out never hands it to a command that lacks it. The password is never
    part of the result; when one is given, devlift-cli reads it from standard
    input (see password_input). Every value is joined to its option by "=",
    so a value that starts with "-" is never taken for an option.
    """
    argv = [cli, command, '--ip=' + params['address'], '--user=' + params['user']]
    if params.get('password') is not None:
        argv.append('--password-file=-')
    if params.get('passive'):
        argv.append('--passive')
    if params.get('force'):
        argv.append('--force')
    if params.get('allow_older_signature'):
        argv.append('--allow-older-signature')
    if params.get('cd_drive') is not None:
        argv.append('--cd-drive=' + yes_no(params['cd_drive']))
    for name, option in _VALUE_OPTIONS:
        if params.get(name):
            argv.append(option + '=' + params[name])
    argv += list(extra)
    argv.append('--json')
    return argv


def update_options(params):
    """device_update's options for devlift-cli update."""
    extra = ['--activate=' + yes_no(params['activate'])]
    if params.get('activate_between'):
        extra.append('--activate-between=' + params['activate_between'])
    if params.get('no_resume'):
        extra.append('--no-resume')
    return extra


def argument_problem(params):
    """What is wrong with the module's own arguments, before devlift-cli runs; None when nothing is.

    devlift-cli would refuse these as wrong usage, which the task would blame on the collection.
    """
    source = params.get('source')
    if source:
        if source.startswith('-'):
            return 'source %s starts with "-": give the folder as an absolute path' % source
        if not os.path.isdir(source):
            return 'source %s is not a folder on the control node' % source
    window = params.get('activate_between')
    if window:
        if not ACTIVATION_WINDOW.match(window) or window[:5] == window[6:]:
            return 'activate_between wants HH:MM-HH:MM with two different times, e.g. 01:00-04:00, not %s' % window
        if not params.get('activate'):
            return 'activate_between limits an activation: give it with activate: true'
    return None


def password_input(params):
    """What devlift-cli reads on standard input: the password's line, or nothing."""
    return params.get('password')


def snake_case(name):
    """'ModelName' -> 'model_name'."""
    return re.sub(r'(?<=[a-z0-9])([A-Z])', r'_\1', name).lower()


def parse_result(stdout):
    """The JSON object devlift-cli printed, or None when there is none."""
    try:
        result = json.loads(stdout)
    except ValueError:
        return None
    return result if isinstance(result, dict) else None


def uploaded_members(result):
    return [dict((snake_case(key), value) for key, value in member.items())
            for member in result.get('Uploaded') or [] if isinstance(member, dict)]


def offered(result):
    """Whether the device is offered anything: what an update would install."""
    return bool(result.get('OsUpdateAvailable') or result.get('AppUpdateAvailable'))


def error_text(result):
    """The reason a job failed, or that its activation was not confirmed."""
    text = result.get('ErrorText') or ''
    if not text and result.get('ActivationError'):
        text = 'The device did not confirm the activation: %s' % result['ActivationError']
    return text


def partly_uploaded(result):
    """The members whose upload began and did not end whole: the device may hold part of each."""
    return [dict((snake_case(key), value) for key, value in member.items())
            for member in result.get('PartlyUploaded') or [] if isinstance(member, dict)]


def values_of(result):
    """The module's return values from devlift-cli's JSON result."""
    uploaded = uploaded_members(result)
    return dict(
        partly_uploaded=partly_uploaded(result),
        outcome=result.get('Outcome', ''),
        model_name=result.get('ModelName', ''),
        os_installed=result.get('OsVersion', ''),
        os_latest=result.get('OsLatestVersion', ''),
        app_installed=result.get('AppVersion', ''),
        app_latest=result.get('AppLatestVersion', ''),
        uploaded=uploaded,
        activated=bool(result.get('Activated')),
        error_text=error_text(result),
        result=result,
    )


def last_lines(text, count=5):
    return '\n'.join(text.strip().splitlines()[-count:])


def first_line(text):
    """The reason of a usage error: its usage and help lines follow."""
    return (text.strip().splitlines() or [''])[0]


def task_result(rc, stdout, stderr):
    """A task result (exit_json/fail_json keywords, 'failed' among them) for
    devlift-cli's exit code and output.

    'changed' says whether the device was changed: something uploaded, whole
    or in part, or an activation sent (confirmed or not), also when the job
    then failed.
    """
    result = parse_result(stdout)
    if rc == EXIT_USAGE:
        return dict(failed=True, changed=False, rc=rc,
                    msg='devlift-cli refused the arguments the module built (a fault in merolux.devlift): %s'
                    % first_line(stderr))
    if rc == EXIT_CD_QUESTION:
        values = values_of(result) if result is not None else {}
        values.update(failed=True, changed=False, rc=rc, msg=CD_QUESTION_MSG)
        return values
    if rc not in (EXIT_DONE, EXIT_FAILED) or result is None:
        return dict(failed=True, changed=False, rc=rc,
                    msg='devlift-cli ended with exit code %d and no result: %s'
                    % (rc, last_lines(stderr) or '(nothing on standard error)'))
    values = values_of(result)
    # An activation the device did not confirm was still sent.
    changed = (bool(values['uploaded']) or bool(values['partly_uploaded']) or values['activated']
               or bool(result.get('ActivationError')))
    values.update(rc=rc, changed=changed, failed=rc != EXIT_DONE)
    if rc == EXIT_FAILED:
        values['msg'] = values['error_text'] or last_lines(stderr) or 'devlift-cli failed without a reason'
    return values


def find_cli(module):
    """The devlift-cli to run: the cli option, else the one on PATH."""
    cli = module.params.get('cli')
    if not cli:
        return module.get_bin_path('devlift-cli', required=True)
    if not (os.path.isfile(cli) and os.access(cli, os.X_OK)):
        module.fail_json(msg='cli %s is not an executable file' % cli)
    return cli


def run(module, command, extra=()):
    """Runs devlift-cli's command for the module's params; the task result.

    Arguments devlift-cli would refuse fail the task here, as the module's own.
    """
    problem = argument_problem(module.params)
    if problem:
        module.fail_json(msg=problem, changed=False)
    argv = build_command(find_cli(module), command, module.params, extra)
    rc, stdout, stderr = module.run_command(argv, data=password_input(module.params))
    return task_result(rc, stdout, stderr)


def finish(module, outcome):
    """Ends the module with the task result."""
    if outcome.pop('failed'):
        module.fail_json(**outcome)
    module.exit_json(**outcome)
