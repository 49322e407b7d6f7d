#!/usr/bin/python3
# The documentation of the action of the same name in action_plugins/, which
# does the work on the controller; this module itself never runs.

DOCUMENTATION = r'''
module: qev_remote_args
short_description: The arguments of cqev-remote exactly as given
description:
  - Returns qev_args as the inventory or -e gave it, before any templating,
    and fails unless it is a list of strings.
options: {}
author: QEV start-up chain
'''

RETURN = r'''
qev_args:
  description: The arguments, marked so that Ansible never templates them.
  type: list
  elements: str
  returned: success
'''

from ansible.module_utils.basic import AnsibleModule


def main():
    AnsibleModule(argument_spec={}).fail_json(msg='qev_remote_args runs on the controller only')


if __name__ == '__main__':
    main()
