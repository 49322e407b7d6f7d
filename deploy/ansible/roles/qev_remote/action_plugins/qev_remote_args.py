# The arguments of cqev-remote exactly as the inventory or -e gave them:
# the task's variables before any templating, so that "{{ 6*7 }}" stays
# those eight bytes, and a list only: a string is refused, never split.
from ansible.errors import AnsibleActionFail
from ansible.module_utils.common.collections import is_sequence
from ansible.module_utils.six import string_types
from ansible.plugins.action import ActionBase
from ansible.utils.unsafe_proxy import wrap_var

HOW = ('set it as a list of strings, for example -e \'{"qev_args": ["-rs", "a b"]}\' '
       'or qev_args: ["-rs", "a b"] in the inventory')


class ActionModule(ActionBase):
    TRANSFERS_FILES = False
    _requires_connection = False

    def run(self, tmp=None, task_vars=None):
        result = super().run(tmp, task_vars)
        raw = (task_vars or {}).get('qev_args', ['-rs'])
        if isinstance(raw, string_types) or not is_sequence(raw):
            raise AnsibleActionFail('qev_args must be a list, not %s %r: %s' % (type(raw).__name__, raw, HOW))
        for i, arg in enumerate(raw):
            if not isinstance(arg, string_types):
                raise AnsibleActionFail('qev_args[%d] must be a string, not %s %r: quote it; %s'
                                        % (i, type(arg).__name__, arg, HOW))
        result['changed'] = False
        result['qev_args'] = wrap_var(list(raw))
        return result
