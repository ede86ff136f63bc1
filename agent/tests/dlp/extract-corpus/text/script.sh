#!/bin/sh
echo "card 4111111111111111"
