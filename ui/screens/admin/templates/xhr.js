// The template editor's requests to the Zolk: a type's template, saving it as a new version, one
// earlier version, and the users whose names the version history shows.

import { api } from '../../../api.js';

export const haalSjabloon = (ctype) => api.get(`/api/v1/templates/${encodeURIComponent(ctype)}`);
export const bewaarSjabloon = (ctype, sections) => api.post('/api/v1/templates', { ctype, sections });
export const haalVersie = (ctype, versie) => api.get(`/api/v1/templates/${encodeURIComponent(ctype)}/versions/${encodeURIComponent(versie)}`);
export const haalGebruikers = () => api.get('/api/v1/admin/users');
