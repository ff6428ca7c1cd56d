// The works Nuvel ships and thanks in Settings › About › Acknowledgements.
export interface Credit {
  name: string;
  what: string;
  notice: string;
  licenceLead: string;
  licence: string;
  licenceUrl: string;
  licenceText: string[] | null;
  url: string;
}

export const MIT_LICENSE_TEXT = [
  "Permission is hereby granted, free of charge, to any person obtaining a copy of this software and associated documentation files (the “Software”), to deal in the Software without restriction, including without limitation the rights to use, copy, modify, merge, publish, distribute, sublicense, and/or sell copies of the Software, and to permit persons to whom the Software is furnished to do so, subject to the following conditions:",
  "The above copyright notice and this permission notice shall be included in all copies or substantial portions of the Software.",
  "THE SOFTWARE IS PROVIDED “AS IS”, WITHOUT WARRANTY OF ANY KIND, EXPRESS OR IMPLIED, INCLUDING BUT NOT LIMITED TO THE WARRANTIES OF MERCHANTABILITY, FITNESS FOR A PARTICULAR PURPOSE AND NONINFRINGEMENT. IN NO EVENT SHALL THE AUTHORS OR COPYRIGHT HOLDERS BE LIABLE FOR ANY CLAIM, DAMAGES OR OTHER LIABILITY, WHETHER IN AN ACTION OF CONTRACT, TORT OR OTHERWISE, ARISING FROM, OUT OF OR IN CONNECTION WITH THE SOFTWARE OR THE USE OR OTHER DEALINGS IN THE SOFTWARE.",
];

export const CREDITS: readonly Credit[] = [
  {
    name: "Twemoji",
    what: "The emoji artwork throughout Nuvel.",
    notice: "Copyright 2014–2021 Twitter, Inc. and other contributors; copyright 2022–present Jason Sofonia & Justine De Caires.",
    licenceLead: "Graphics licensed under",
    licence: "CC-BY 4.0",
    licenceUrl: "https://creativecommons.org/licenses/by/4.0/",
    licenceText: null,
    url: "https://github.com/discord/twemoji",
  },
  {
    name: "Phosphor Icons",
    what: "The icons throughout Nuvel.",
    notice: "Copyright (c) 2020 Phosphor Icons.",
    licenceLead: "Licensed under the",
    licence: "MIT License",
    licenceUrl: "https://opensource.org/licenses/MIT",
    licenceText: MIT_LICENSE_TEXT,
    url: "https://phosphoricons.com",
  },
];

export const MAKER_NOTICE = "Made by the Nuvel developers. Your pages stay on your computer.";
