# -*- coding: utf-8 -*-
# SPDX-License-Identifier: MIT
# The options every module of the collection takes to reach a camera.

from __future__ import absolute_import, division, print_function

__metaclass__ = type


class ModuleDocFragment(object):

    DOCUMENTATION = r'''
options:
  url:
    description:
      - The camera's C(roadshotwizard.cgi), for example C(https://10.20.12.11/local/lanecam/roadshotwizard.cgi).
      - HTTP or HTTPS. The request is a POST of JSON, as the camera's own page sends it.
      - A user name and password written into the URL (C(https://user:password@host/...)) are used as
        I(url_username) and I(url_password) would be (those two, when given, come first). The URL
        appears in messages, diff headers and results only without them, and the password is hidden
        wherever it would appear.
      - A redirect is followed only to the same scheme, host and port, at most five times, and the
        POST is sent there again unchanged. A redirect anywhere else fails the host with a message
        naming the target; nothing, credentials least of all, is sent there.
    type: str
    required: true
  url_username:
    description:
      - The user name for the camera's web server.
      - Basic and digest authentication work as in every other module that
        uses Ansible's URL handling; see I(force_basic_auth).
    type: str
    aliases: [user]
  url_password:
    description:
      - The password for I(url_username).
    type: str
    aliases: [password]
  force_basic_auth:
    description:
      - Send basic authentication with the first request instead of waiting
        for the web server's challenge.
    type: bool
    default: false
  validate_certs:
    description:
      - Check the camera's HTTPS certificate. Turn off only for a camera
        whose self-signed certificate you know.
    type: bool
    default: true
  use_proxy:
    description:
      - Use the proxy of the environment variables, if any.
    type: bool
    default: true
  ca_path:
    description:
      - A file of CA certificates (PEM) to check the camera's HTTPS certificate against, for cameras
        whose certificates the site's own CA signed.
    type: path
    version_added: 1.1.0
  client_cert:
    description:
      - A certificate (PEM) the module shows to a camera's web server that asks for one.
      - When the file holds the private key too, I(client_key) is not needed.
    type: path
    version_added: 1.1.0
  client_key:
    description:
      - The private key (PEM) of I(client_cert).
    type: path
    version_added: 1.1.0
  timeout:
    description:
      - Seconds for each request to the camera as a whole, from connecting to the last byte of the
        answer, with the redirects it follows and the new attempts after busy answers. A camera that
        has not answered in full by then, however slowly it is still sending, fails the host.
      - A busy camera (HTTP 503) is asked again with a growing pause, up to
        ten times, as long as the pause still ends within the timeout.
      - A module sends two requests (C(lanecam.camera.scene) a third after a failed apply), each with
        a timeout of its own.
      - A camera on the site network answers within a second, an apply with its camera updates
        included; the default lets a camera that does not answer hold its fork 10 s, not more, and
        still leaves room for five new attempts after busy answers.
    type: int
    default: 10
notes:
  - >-
    The module runs where Ansible runs and reaches the camera over the
    network; use it with C(connection: local) or C(delegate_to: localhost).
  - >-
    The modules form the action group C(lanecam.camera.camera): the options
    above, set once under C(module_defaults) for C(group/lanecam.camera.camera),
    hold for every task of the collection.
  - >-
    An answer is read up to 64 KiB and no further (the exposure service's own
    are under 1 KiB); a larger one fails the host.
  - >-
    An answer that lacks a value it must carry, or carries it with another
    JSON type, fails the host naming that member: a C(get) answer's four scene
    values as numbers and their intervals as arrays of two integers, a C(set)
    answer's maxGain and maxShutter as numbers, wdr and irisEnabled as true or
    false, irCut as a string and irisPosition as an integer.
'''
