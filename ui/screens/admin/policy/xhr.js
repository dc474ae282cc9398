// The retention policy's requests to the Zolk: the policy, the retention blocks, the training
// pairs, saving one policy key, and deleting one training pair or all of them.

import { api } from '../../../api.js';

export const haalBeleid = () => api.get('/api/v1/admin/policies');
export const haalBlokkades = () => api.get('/api/v1/admin/bewaarblokkades');
export const haalTrainingsparen = () => api.get('/api/v1/admin/flywheel');
export const bewaarBeleid = (key, value) => api.post('/api/v1/admin/policies', { key, value });
export const wisTrainingspaar = (id) => api.post(`/api/v1/admin/flywheel/${encodeURIComponent(id)}/delete`);
export const wisAlleTrainingsparen = () => api.post('/api/v1/admin/flywheel/delete_all');
